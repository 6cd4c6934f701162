#pragma once

#include <QString>

namespace kalto {

// The app's login item: an XDG autostart entry, "<bundle id>.desktop" in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart). It counts as enabled while the file is there and is neither hidden
// nor disabled (Hidden=true, X-GNOME-Autostart-enabled=false). Anything but a regular file (a link
// to one counts) of at most maxFileBytes in its place counts as off, is named in the log and is not
// read.
class Autostart {
  public:
    static constexpr qint64 maxFileBytes = 64 * 1024; // the app writes about 150 bytes
    // `program`: the executable the entry starts.
    explicit Autostart(QString folder = defaultFolder(), QString program = appProgram(),
                       QString id = bundleId());

    QString path() const;
    bool enabled() const;
    // Writes (true) or removes (false) the entry; false when the file could not be written or removed.
    bool setEnabled(bool enabled);

    // The entry's whole text for `program`.
    static QString entry(const QString &program);
    // One argument of an Exec line, quoted by the Desktop Entry rules: in double quotes with ", `, $
    // and \ escaped by a backslash, % doubled, and then the escapes of a string value applied
    // (backslash doubled, line breaks and tabs written as \n, \r, \t).
    static QString execArgument(const QString &argument);

    static QString defaultFolder();
    static QString appProgram(); // the running AppImage, else this executable
    static QString bundleId();

  private:
    QString m_folder;
    QString m_program;
    QString m_id;
};

} // namespace kalto
