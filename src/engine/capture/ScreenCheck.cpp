#include "engine/capture/ScreenCheck.h"

#include "engine/calls/Targeting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalto {

namespace {

// A new empty file that no one else made: fails on anything already there, a link included.
bool createExclusively(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool privateFolder(const QString &path) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    return !path.isEmpty() && ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

} // namespace

ScreenCheck::ScreenCheck(Parts parts) : m_parts(std::move(parts)) {
    if (m_parts.folder.isEmpty())
        m_parts.folder = defaultFolder();
}

QString ScreenCheck::defaultFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && privateFolder(runtime))
        return runtime;
    static QTemporaryDir own(QDir::tempPath() + QStringLiteral("/kalto-recorder-XXXXXX")); // made 0700
    return own.isValid() ? own.path() : QString();
}

QCoro::Task<bool> ScreenCheck::run() {
    const Parts parts = m_parts; // the check may outlive nothing it uses
    const QString file =
        parts.folder.isEmpty() ? QString() : QDir(parts.folder).filePath(QString::fromUtf8(fileName));
    if (file.isEmpty() || !privateFolder(parts.folder))
        co_return false;
    // Whatever an earlier run left goes first; the new file is ours alone.
    QFile::remove(file);
    if (!createExclusively(file))
        co_return false;

    // Where it got to: a failure while targeting (no content, no display) or an interrupted wait
    // counts as the screen's refusal, like a capture that the screen refused to start.
    enum class Stage { target, begin, wait, end } stage = Stage::target;
    bool passed = false;
    bool refused = false;
    std::shared_ptr<ICapture> capture;
    try {
        const TargetChoice choice = co_await parts.targeting->target(Targeting::manualCall());
        stage = Stage::begin;
        capture = parts.captures->make(file, false);
        if (!capture)
            throw CaptureError(QStringLiteral("no capture"));
        co_await capture->begin(choice.target, choice.own);
        stage = Stage::wait;
        co_await parts.clock->sleep(seconds);
        stage = Stage::end;
        co_await capture->end();
        passed = true;
    } catch (const CaptureError &error) {
        refused = stage == Stage::begin && error.refusal().has_value();
    } catch (...) {
        refused = stage == Stage::target || stage == Stage::wait;
    }
    if (!passed && stage == Stage::wait) {
        // None is left running.
        try {
            co_await capture->end();
        } catch (...) {
        }
    }
    if (refused)
        parts.screen->block();
    QFile::remove(file);
    co_return passed;
}

} // namespace kalto
