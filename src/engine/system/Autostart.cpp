/*
 * Turns the login item on and off by writing or deleting one desktop entry, and reads that file
 * back to tell whether it is on. No state is kept between calls: the file itself is the setting,
 * so a change made by another program shows at the next enabled(). path() gives reading and
 * writing the same file; setEnabled(true) takes its text from entry(), which has execArgument()
 * quote the program.
 */
#include "engine/system/Autostart.h"

#include "BuildSettings.h"
#include "core/base/Files.h"
#include "engine/text/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace kalto {

Autostart::Autostart(QString folder, QString program, QString id)
    : m_folder(std::move(folder)), m_program(std::move(program)), m_id(std::move(id)) {}

QString Autostart::defaultFolder() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config.isEmpty() ? QString() : config + QStringLiteral("/autostart");
}

QString Autostart::appProgram() {
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    // A relative path is passed over: the session starts the entry from its own working directory,
    // where such a path need not lead to the app.
    if (!appImage.isEmpty() && QFileInfo(appImage).isAbsolute())
        return appImage;
    return QCoreApplication::applicationFilePath();
}

QString Autostart::bundleId() {
    return QString::fromUtf8(build::bundleId);
}

QString Autostart::path() const {
    // Without a folder the path is empty rather than "/<id>.desktop" at the root; setEnabled()
    // takes empty as failure.
    if (m_folder.isEmpty())
        return {};
    return m_folder + u'/' + m_id + QStringLiteral(".desktop");
}

// Two passes, in this order. For a$b the first gives "a\$b" and the second "a\\$b"; a single
// backslash ends up as four, while %% passes the second unchanged.
QString Autostart::execArgument(const QString &argument) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    // The Exec value is a string: its own escapes apply on top of the quoting.
    QString value;
    for (QChar c : quoted) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else
            value += c;
    }
    return value;
}

QString Autostart::entry(const QString &program) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kalto Recorder\n"
                          "Exec=") +
           execArgument(program) +
           QStringLiteral("\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n");
}

bool Autostart::enabled() const {
    // Read only when it is a small regular file (a link to one counts): a FIFO in its place would
    // hold the caller for good, and a link to a device would never end.
    const files::SmallFile small(path(), maxFileBytes);
    if (!small.isOpen()) {
        if (small.fault() != files::SmallFile::Fault::missing)
            Log::write(QStringLiteral("login item: the autostart entry cannot be read (%1); it counts as off "
                                      "and is left as it is")
                           .arg(files::SmallFile::faultText(small.fault(), maxFileBytes)));
        return false;
    }
    QFile file;
    // Reads through the descriptor already checked, so a file swapped in at the path since then is
    // not opened. The handle belongs to `small`, hence DontCloseHandle.
    if (!file.open(small.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    bool inEntry = false;
    for (const QByteArray &raw : file.read(maxFileBytes).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Any other group header ends the entry's group, so a Hidden=true under an action's
            // group does not count.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.first(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        // One matching line settles it. A file with neither key counts as on, even an empty one.
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    return true;
}

bool Autostart::setEnabled(bool on) {
    const QString file = path();
    if (file.isEmpty())
        return false;
    // Turning off what is not there is a success, so the call can be repeated.
    if (!on)
        return !QFileInfo::exists(file) || QFile::remove(file);
    if (!QDir().mkpath(m_folder))
        return false;
    // An ordinary desktop entry, readable as the session's own are.
    return files::writeAtomically(file, entry(m_program).toUtf8(),
                                  files::ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

} // namespace kalto
