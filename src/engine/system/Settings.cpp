#include "engine/system/Settings.h"

#include "BuildSettings.h"
#include "core/base/Files.h"
#include "engine/text/Log.h"

#include <QDir>
#include <QStandardPaths>

namespace kalto {

namespace {
Settings *g_app = nullptr;
std::unique_ptr<Settings> g_owned;
} // namespace

QString Settings::screenCheckedKey(const QString &version) {
    return QStringLiteral("screenChecked-") + (version.isEmpty() ? QStringLiteral("dev") : version);
}

QString Settings::screenCheckedKey() { return screenCheckedKey(QString::fromUtf8(build::version)); }

bool Settings::flag(const char *key, bool fallback) const {
    const QVariant v = stored(QString::fromLatin1(key));
    if (!v.isValid())
        return fallback;
    // INI files hold texts; "true"/"false" (and 1/0) read back as flags.
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const QString t = v.toString().trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("0"))
        return false;
    return fallback;
}

std::optional<QString> Settings::text(const char *key) const {
    const QVariant v = stored(QString::fromLatin1(key));
    if (!v.isValid() || !v.canConvert<QString>() || v.typeId() == QMetaType::QStringList)
        return std::nullopt;
    return v.toString();
}

bool Settings::autoRecord() const { return flag(autoRecordKey, true); }
void Settings::setAutoRecord(bool on) { store(QString::fromLatin1(autoRecordKey), on); }
bool Settings::recordScreen() const { return flag(recordScreenKey, true); }
void Settings::setRecordScreen(bool on) { store(QString::fromLatin1(recordScreenKey), on); }
std::optional<QString> Settings::language() const { return text(languageKey); }
void Settings::setLanguage(const QString &code) { store(QString::fromLatin1(languageKey), code); }
std::optional<QString> Settings::apiBase() const { return text(apiBaseKey); }

QStringList Settings::skippedMeetings() const {
    const QVariant v = stored(QString::fromLatin1(skippedMeetingsKey));
    if (!v.isValid())
        return {};
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant &item : v.toList())
            if (item.typeId() == QMetaType::QString)
                out << item.toString();
        return out;
    }
    // A single entry reads back from an INI file as a plain text.
    if (v.typeId() == QMetaType::QString)
        return {v.toString()};
    return {};
}

void Settings::setSkippedMeetings(const QStringList &keys) {
    store(QString::fromLatin1(skippedMeetingsKey), QVariant(keys));
}

bool Settings::loginItemSet() const { return flag(loginItemSetKey, false); }
void Settings::setLoginItemSet(bool on) { store(QString::fromLatin1(loginItemSetKey), on); }

bool Settings::screenChecked() const {
    const QString key = screenCheckedKey();
    return flag(key.toLatin1().constData(), false);
}

void Settings::setScreenChecked(bool on) { store(screenCheckedKey(), on); }

Settings &Settings::app() {
    if (!g_app) {
        g_owned = std::make_unique<IniSettings>();
        g_app = g_owned.get();
    }
    return *g_app;
}

void Settings::setApp(Settings *settings) { g_app = settings; }

IniSettings::IniSettings(const QString &path) : m_path(path) {
    if (usable())
        m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QString IniSettings::defaultPath() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Kalto Recorder/settings.ini");
}

// QSettings opens its file with a blocking open() and reads all of it, whenever the file changed
// since it last looked: it is given the file only after the same look the records get. Once the
// file is found unusable the values stay in memory for the run, so that nothing writes over it.
bool IniSettings::usable() {
    const files::SmallFile file(m_path, maxFileBytes);
    if (file.isOpen() || file.fault() == files::SmallFile::Fault::missing)
        return true;
    const QString why = files::SmallFile::faultText(file.fault(), maxFileBytes);
    if (!m_settings) {
        Log::write(QStringLiteral("settings: the settings file cannot be read (%1); the defaults are used "
                                  "and the file is left as it is")
                       .arg(why));
    } else {
        Log::write(QStringLiteral("settings: the settings file cannot be read any more (%1); it is left as "
                                  "it is and the changes of this run are kept in memory")
                       .arg(why));
        // The values read so far stay for the run.
        for (const QString &key : m_settings->allKeys())
            m_memory[key] = m_settings->value(key);
        m_settings.reset();
    }
    return false;
}

QVariant IniSettings::stored(const QString &key) const {
    if (m_settings)
        return m_settings->value(key);
    const auto it = m_memory.find(key);
    return it == m_memory.end() ? QVariant() : it->second;
}

// QSettings writes the whole file anew and replaces the old one only once all of it is on disk; a
// write that fails (a full disk) leaves the old file and shows in status(). That status stays once set,
// so after a failure the next write starts on a new QSettings for the file, which still holds the
// changes not written yet (they live in Qt's shared copy of the file) and writes them with it.
bool IniSettings::written() {
    m_settings->sync();
    m_failed = m_settings->status() != QSettings::NoError;
    return !m_failed;
}

void IniSettings::renewAfterFailure() {
    if (!m_failed)
        return;
    m_settings.reset();
    m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
}

bool IniSettings::store(const QString &key, const QVariant &value) {
    if (m_settings && usable()) {
        renewAfterFailure();
        m_settings->setValue(key, value);
        return written();
    }
    m_memory[key] = value;
    return false;
}

bool IniSettings::forget(const QString &key) {
    if (m_settings && usable()) {
        renewAfterFailure();
        m_settings->remove(key);
        return written();
    }
    m_memory.erase(key);
    return false;
}

QVariant MemorySettings::stored(const QString &key) const {
    const auto it = m_values.find(key);
    return it == m_values.end() ? QVariant() : it->second;
}

bool MemorySettings::store(const QString &key, const QVariant &value) {
    m_values[key] = value;
    ++m_writes[key];
    return true;
}

bool MemorySettings::forget(const QString &key) {
    m_values.erase(key);
    ++m_writes[key];
    return true;
}

int MemorySettings::writes(const QString &key) const {
    const auto it = m_writes.find(key);
    return it == m_writes.end() ? 0 : it->second;
}

} // namespace kalto
