#include "widget/model/HostOptions.h"

namespace kalto::widget {

namespace {

template <typename T> using Names = std::initializer_list<std::pair<const char16_t *, T>>;

const Names<Family> families{
    {u"small", Family::small}, {u"medium", Family::medium}, {u"large", Family::large}};
const Names<Appearance> appearances{{u"light", Appearance::light}, {u"dark", Appearance::dark}};
const Names<Rendering> renderings{{u"full", Rendering::fullColor}, {u"accented", Rendering::accented}};

// Sets `field` to the value named `name`; false when no value has that name.
template <typename T, typename Field> bool pick(QStringView name, Names<T> names, Field &field) {
    for (const auto &[text, value] : names)
        if (name == QStringView(text)) {
            field = value;
            return true;
        }
    return false;
}

} // namespace

std::variant<HostOptions, QString> parseArguments(const QStringList &arguments) {
    HostOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == u"--gallery") {
            options.gallery = true;
            continue;
        }
        if (a != u"--family" && a != u"--appearance" && a != u"--rendering")
            return QStringLiteral("unknown argument \"%1\"").arg(a);
        if (i + 1 >= arguments.size())
            return QStringLiteral("%1 needs a value").arg(a);
        const QString &v = arguments.at(++i);
        const bool known = a == u"--family"       ? pick(v, families, options.family)
                           : a == u"--appearance" ? pick(v, appearances, options.appearance)
                                                  : pick(v, renderings, options.rendering);
        if (!known)
            return QStringLiteral("%1 does not take \"%2\"").arg(a, v);
    }
    return options;
}

QString usage() {
    return QStringLiteral("usage: kalto-widget [--family small|medium|large] [--appearance light|dark] "
                          "[--rendering full|accented] [--gallery]");
}

QSize familySize(Family family) {
    switch (family) {
    case Family::small:
        return {170, 170};
    case Family::medium:
        return {364, 170};
    case Family::large:
        return {364, 382};
    }
    return {170, 170};
}

QString familyName(Family family) {
    for (const auto &[text, value] : families)
        if (value == family)
            return QString::fromUtf16(text);
    return {};
}

} // namespace kalto::widget
