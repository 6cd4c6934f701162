#include "widget/model/HostOptions.h"

namespace kalto::widget {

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
        if (a == u"--family" && v == u"small")
            options.family = Family::small;
        else if (a == u"--family" && v == u"medium")
            options.family = Family::medium;
        else if (a == u"--family" && v == u"large")
            options.family = Family::large;
        else if (a == u"--appearance" && v == u"light")
            options.appearance = Appearance::light;
        else if (a == u"--appearance" && v == u"dark")
            options.appearance = Appearance::dark;
        else if (a == u"--rendering" && v == u"full")
            options.rendering = Rendering::fullColor;
        else if (a == u"--rendering" && v == u"accented")
            options.rendering = Rendering::accented;
        else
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
    switch (family) {
    case Family::small:
        return QStringLiteral("small");
    case Family::medium:
        return QStringLiteral("medium");
    case Family::large:
        return QStringLiteral("large");
    }
    return {};
}

} // namespace kalto::widget
