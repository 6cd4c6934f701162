#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>

namespace kalto {

// The app's user defaults: one store for the whole app, with the keys the system names.
// Missing values read as the defaults registered here; those defaults are never written.
class Settings {
  public:
    virtual ~Settings() = default;

    // The stored value, or an invalid QVariant when nothing is stored under the key.
    virtual QVariant stored(const QString &key) const = 0;
    // False when the value could not be written to the store's file (the file is then left as it
    // was; the value still holds for the run).
    virtual bool store(const QString &key, const QVariant &value) = 0;
    virtual bool forget(const QString &key) = 0;

    // The keys.
    static constexpr const char *autoRecordKey = "autoRecord";
    static constexpr const char *recordScreenKey = "recordScreen";
    static constexpr const char *languageKey = "language";
    static constexpr const char *apiBaseKey = "apiBase";
    static constexpr const char *skippedMeetingsKey = "skippedMeetings";
    static constexpr const char *loginItemSetKey = "loginItemSet";
    // "screenChecked-" followed by the short version, "dev" when there is none.
    static QString screenCheckedKey(const QString &version);
    static QString screenCheckedKey(); // for this build's version

    // Typed reads with the registered defaults, and writes.
    bool autoRecord() const;          // default true
    void setAutoRecord(bool on);
    bool recordScreen() const;        // default true
    void setRecordScreen(bool on);
    std::optional<QString> language() const; // the stored text, if it is a text
    void setLanguage(const QString &code);
    std::optional<QString> apiBase() const;   // the stored text, if it is a text
    QStringList skippedMeetings() const;      // default empty
    void setSkippedMeetings(const QStringList &keys);
    bool loginItemSet() const;        // default false
    void setLoginItemSet(bool on);
    bool screenChecked() const;       // this version's flag, default false
    void setScreenChecked(bool on);

    // The app's store. Until one is set, an IniSettings on the default file is made on first use.
    // Main thread only.
    static Settings &app();
    // Replaces the app's store (tests); the caller keeps `settings` alive while it is in use.
    static void setApp(Settings *settings);

  private:
    bool flag(const char *key, bool fallback) const;
    std::optional<QString> text(const char *key) const;
};

// The user defaults in an INI file: "$XDG_CONFIG_HOME/Kalto Recorder/settings.ini" by default.
// The file is read only when it is a regular file (a link to one counts) of at most maxFileBytes,
// as the records are. Anything else in its place (a FIFO, a link to a device, a huge file) is named
// in the log and left as it is: the defaults are used and the changes of the run stay in memory.
// The same holds when such a thing takes the file's place while the app runs.
class IniSettings final : public Settings {
  public:
    // The files the app writes hold a few hundred bytes.
    static constexpr qint64 maxFileBytes = 1024 * 1024;

    explicit IniSettings(const QString &path = defaultPath());
    static QString defaultPath();

    QVariant stored(const QString &key) const override;
    bool store(const QString &key, const QVariant &value) override;
    bool forget(const QString &key) override;

  private:
    bool written();
    void renewAfterFailure();
    // Whether the file may be read and written; when it may not, the values move to memory.
    bool usable();

    QString m_path;
    std::unique_ptr<QSettings> m_settings; // none once the file was found unusable
    std::map<QString, QVariant> m_memory;  // the values then
    bool m_failed = false;
};

// User defaults in memory, for tests and for a run without a writable settings file. Counts the
// writes so a test can tell a write of the same value from no write.
class MemorySettings final : public Settings {
  public:
    QVariant stored(const QString &key) const override;
    bool store(const QString &key, const QVariant &value) override;
    bool forget(const QString &key) override;
    int writes(const QString &key) const;

  private:
    std::map<QString, QVariant> m_values;
    std::map<QString, int> m_writes;
};

} // namespace kalto
