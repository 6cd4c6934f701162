#include "engine/saving/Upload.h"

#include "core/service/RecorderAPI.h"
#include "core/service/SaveError.h"
#include "engine/text/Log.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QFuture>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalto {

namespace {

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The error's name for the log. Never the reply's error text: it holds the address, and an upload
// address may carry a signature in its query.
QString errorName(QNetworkReply::NetworkError error) {
    const char *key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QString::number(static_cast<int>(error));
}

// Whether the exchange ended without a whole answer from the server: a network-layer failure or a
// broken framing, whatever status was seen before. Qt also flags 4xx and 5xx statuses as errors,
// although those are answers.
bool transportFailure(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code >= 1 && code <= 99) || error == QNetworkReply::ProtocolFailure;
}

// The video file as the request's body. Qt asks its body for 16 KB at a time, and asks a QFile
// for its size with each piece: this reads the disk in large pieces, knows its size from the start
// and hands out what Qt asks for from memory, with one fixed buffer for the whole upload.
class VideoBody : public QIODevice {
  public:
    static constexpr qint64 pieceBytes = 1024 * 1024;

    explicit VideoBody(QObject *parent) : QIODevice(parent) {}
    ~VideoBody() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool openFile(const QString &path) {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            return false;
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        size_ = static_cast<qint64>(info.st_size);
        return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // Whether a piece of the file could not be read (an error, or a file that shrank): Qt then ends
    // the request as it does when the connection breaks.
    bool failed() const { return failed_; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }
    bool atEnd() const override { return pos() >= size_; }
    qint64 bytesAvailable() const override { return std::max<qint64>(0, size_ - pos()); }

  protected:
    qint64 readData(char *data, qint64 maxSize) override {
        const qint64 at = pos();
        if (at >= size_)
            return -1;
        if (at < start_ || at >= start_ + static_cast<qint64>(piece_.size())) {
            piece_.resize(static_cast<qsizetype>(std::min(pieceBytes, size_ - at)));
            qint64 filled = 0;
            while (filled < piece_.size()) {
                const ssize_t n =
                    ::pread(fd_, piece_.data() + filled, static_cast<size_t>(piece_.size() - filled),
                            static_cast<off_t>(at + filled));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                filled += n;
            }
            if (filled == 0) {
                piece_.clear();
                failed_ = true;
                return -1;
            }
            piece_.resize(static_cast<qsizetype>(filled));
            start_ = at;
        }
        const qint64 offset = at - start_;
        const qint64 n = std::min<qint64>(maxSize, piece_.size() - offset);
        std::memcpy(data, piece_.constData() + offset, static_cast<size_t>(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

  private:
    int fd_ = -1;
    qint64 size_ = 0;
    QByteArray piece_;
    qint64 start_ = 0;
    bool failed_ = false;
};

} // namespace

Upload::Upload(Progress onProgress, std::chrono::milliseconds every)
    : onProgress(std::move(onProgress)), every_(every) {}

void Upload::sent(qint64 bytesSent, qint64 bytesExpected) {
    if (bytesExpected <= 0 || bytesSent < 0)
        return;
    const double fraction =
        std::min(1.0, static_cast<double>(bytesSent) / static_cast<double>(bytesExpected));
    // A request sent again (after a redirect, or a connection Qt opened anew) starts from 0: the
    // fraction shown never goes back.
    if (fraction <= lastFraction_)
        return;
    const qint64 now = steadyMs();
    const bool whole = bytesSent >= bytesExpected;
    if (!whole && lastReportMs_ >= 0 && now - lastReportMs_ < every_.count())
        return;
    lastReportMs_ = now;
    lastFraction_ = fraction;
    if (onProgress)
        onProgress(fraction);
}

std::optional<QUrl> Upload::redirectTarget(const QUrl &from, int status, const QByteArray &location) {
    // Only these keep the method and the body; the others would turn the PUT into a GET.
    if (status != 307 && status != 308)
        return std::nullopt;
    const QUrl relative(QString::fromUtf8(location), QUrl::StrictMode);
    if (location.isEmpty() || !relative.isValid())
        return std::nullopt;
    const auto target = uploadAddress(from.resolved(relative).toString(QUrl::FullyEncoded));
    if (!target)
        return std::nullopt;
    if (from.scheme() == u"https" && target->scheme() == u"http")
        return std::nullopt; // never less safe than the address the service gave
    return target;
}

namespace {

// Receives an upload's progress and end on the thread that awaits it, so that the progress function
// and the awaited result are only ever touched there.
class Relay : public QObject {
  public:
    explicit Relay(Upload::Progress progress) : progress(std::move(progress)) { promise.start(); }
    void end(std::optional<SaveError> result) {
        promise.addResult(result);
        promise.finish();
    }
    const Upload::Progress progress;
    QPromise<std::optional<SaveError>> promise;
};

// What joins an upload's own thread to the thread that awaits it.
struct Channel {
    std::mutex lock;
    Relay *relay = nullptr;         // lives in the awaiting thread; null once that side has gone
    QNetworkReply *reply = nullptr; // the request running on the upload's thread
    bool stop = false;              // the application is quitting

    // Hands a report to the awaiting thread (the progress function is never copied here).
    void report(double fraction) {
        std::lock_guard guard(lock);
        if (!relay || !relay->progress)
            return;
        Relay *to = relay;
        QMetaObject::invokeMethod(
            to, [to, fraction] { to->progress(fraction); }, Qt::QueuedConnection);
    }
    // Hands the upload's end to the awaiting thread.
    void finish(std::optional<SaveError> result) {
        std::lock_guard guard(lock);
        if (!relay)
            return;
        Relay *to = relay;
        QMetaObject::invokeMethod(
            to, [to, result] { to->end(result); }, Qt::QueuedConnection);
    }
    // Registers the running request; false when it must not run.
    bool running(QNetworkReply *r) {
        std::lock_guard guard(lock);
        reply = r;
        return !stop;
    }
    void abort() {
        std::lock_guard guard(lock);
        stop = true;
        if (QNetworkReply *r = reply)
            QMetaObject::invokeMethod(
                r, [r] { http::cutOff(*r); }, Qt::QueuedConnection);
    }
    void leave() {
        std::lock_guard guard(lock);
        relay = nullptr;
    }
};

// Why an upload's reply was cut off.
enum class Cut { no, tooLong, late };

// How much of a reply Qt holds before this side reads it.
constexpr qint64 replyBuffer = 64 * 1024;

// One upload on the upload's own thread: the request, its redirects, and what came of it (no value
// for success). Throws when memory runs out.
QCoro::Task<std::optional<SaveError>> attempt(QNetworkAccessManager &client, std::shared_ptr<Channel> channel,
                                              QUrl file, QUrl to, Upload::Options options) {
    // One delegate for the whole upload, redirects included, so that its progress never goes back.
    Upload upload([channel](double fraction) { channel->report(fraction); }, options.progressEvery);
    QUrl target = to;
    for (int hop = 0;; ++hop) {
        // The body is read from the file as it is sent, a piece at a time; it goes with the reply.
        auto *body = new VideoBody(&upload);
        if (!body->openFile(file.toLocalFile())) {
            delete body;
            Log::write(QStringLiteral("upload: the video cannot be opened"));
            co_return SaveError::notUploaded;
        }

        QNetworkRequest request(target);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("video/mp4"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        // Redirects are followed here, each with a fresh request and body: Qt's own following of a
        // redirect with a streamed body can lose track of the body's position.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // An idle time-out: Qt starts it again whenever bytes go out or come in.
        request.setTransferTimeout(static_cast<int>(options.idleTimeout.count()));

        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
            client.put(request, body), [](QNetworkReply *r) { r->deleteLater(); });
        body->setParent(reply.get());
        QNetworkReply *raw = reply.get();
        // What is read of the reply is dropped at once: only this much of it waits in memory.
        raw->setReadBufferSize(replyBuffer);

        // The reply is cut off when it goes on for too long, in bytes or in time (queued: not from
        // inside the reply's own signals). The handlers go with this pass of the loop.
        QObject watch;
        Cut cut = Cut::no;
        auto cutOff = [raw, &cut](Cut why) {
            if (cut != Cut::no)
                return;
            cut = why;
            QMetaObject::invokeMethod(
                raw, [raw] { http::cutOff(*raw); }, Qt::QueuedConnection);
        };
        QTimer replyWait;
        replyWait.setSingleShot(true);
        QObject::connect(&replyWait, &QTimer::timeout, &watch, [&cutOff] { cutOff(Cut::late); });
        QObject::connect(raw, &QNetworkReply::uploadProgress, &watch,
                         [&upload, &replyWait, &options](qint64 sent, qint64 total) {
                             upload.sent(sent, total);
                             if (total > 0 && sent >= total && !replyWait.isActive())
                                 replyWait.start(options.replyWait);
                         });
        qint64 replyRead = 0;
        QObject::connect(raw, &QNetworkReply::readyRead, &watch, [raw, &replyRead, &cutOff, &options] {
            char sink[16 * 1024];
            for (;;) {
                const qint64 n = raw->read(sink, sizeof sink);
                if (n <= 0)
                    break;
                replyRead += n;
            }
            if (replyRead > options.replyBytes)
                cutOff(Cut::tooLong);
        });
        const RequestWatch sending(raw);
        if (!channel->running(raw))
            raw->abort();

        co_await raw;

        channel->running(nullptr);
        replyWait.stop();
        const QNetworkReply::NetworkError error = reply->error();
        // 0 when no HTTP answer came.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader("Location");
        // A connection lost while the file went out, not a file that could not be read.
        const bool lostOnTheWay = sending.wentOut() && !body->failed();
        QObject::disconnect(raw, nullptr, &watch, nullptr);
        reply.reset();

        if (cut == Cut::tooLong) {
            Log::write(QStringLiteral("upload: the reply went on past %1 bytes").arg(options.replyBytes));
            co_return SaveError::notUploaded;
        }
        if (cut == Cut::late) {
            Log::write(QStringLiteral("upload: no whole reply within %1 s of sending the file")
                           .arg(static_cast<double>(options.replyWait.count()) / 1000.0));
            co_return SaveError::notUploaded;
        }
        if (error != QNetworkReply::NoError && (transportFailure(error) || status == 0)) {
            Log::write(QStringLiteral("upload: transfer failed (%1)").arg(errorName(error)));
            co_return saveErrorOf(error, lostOnTheWay) == SaveError::offline ? SaveError::offline
                                                                             : SaveError::notUploaded;
        }
        if (status >= 200 && status <= 299)
            co_return std::nullopt;
        if (status >= 300 && status <= 399) {
            const auto next = Upload::redirectTarget(target, status, location);
            if (next && hop < Upload::maxRedirects) {
                target = *next;
                continue;
            }
            Log::write(QStringLiteral("upload: redirect refused (status %1)").arg(status));
            co_return SaveError::notUploaded;
        }
        Log::write(QStringLiteral("upload: refused with status %1").arg(status));
        co_return SaveError::notUploaded;
    }
}

// The same, never throwing: a task awaited to its end on a thread of its own must not.
QCoro::Task<std::optional<SaveError>> transfer(QNetworkAccessManager &client,
                                               std::shared_ptr<Channel> channel, QUrl file, QUrl to,
                                               Upload::Options options) {
    std::optional<SaveError> result = SaveError::notUploaded;
    try {
        result = co_await attempt(client, std::move(channel), std::move(file), std::move(to), options);
    } catch (...) {
        Log::write(QStringLiteral("upload: stopped by an unexpected error"));
    }
    co_return result;
}

// Keeps the calling thread, and the threads it starts from now on, on the processor it runs on.
// The upload's thread and Qt's network thread hand each other every 16 KB piece of the body: on
// one processor a hand-over is a plain switch, across processors a wake-up of another processor,
// which costs several times more.
void stayOnThisProcessor() {
    const int cpu = sched_getcpu();
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

} // namespace

QCoro::Task<void> Upload::put(QUrl file, QUrl to, Progress progress, Options options) {
    // Only ever to http or https: a PUT to a "file:" address would overwrite a local file.
    if (!file.isLocalFile() || !uploadAddress(to.toString(QUrl::FullyEncoded))) {
        Log::write(QStringLiteral("upload: not a web address or not a file"));
        throw SaveFailure(SaveError::notUploaded);
    }

    // The transfer runs on a thread of its own with its own network client, so that the busy
    // thread awaiting it (the interface's) never slows the hand-over of the body's pieces; the
    // progress and the end come back here.
    auto channel = std::make_shared<Channel>();
    const std::unique_ptr<Relay> relay(new Relay(std::move(progress)));
    channel->relay = relay.get();
    struct Leave {
        Channel &channel;
        ~Leave() { channel.leave(); }
    } leave{*channel};

    QFuture<std::optional<SaveError>> done = relay->promise.future();
    QThread *thread = QThread::create([channel, file, to, options] {
        stayOnThisProcessor();
        std::optional<SaveError> result = SaveError::notUploaded;
        {
            QNetworkAccessManager client;
            result = QCoro::waitFor(transfer(client, channel, file, to, options));
            // The replies go before their client.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        channel->finish(result);
    });
    thread->setObjectName(QStringLiteral("upload"));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // A quitting application cuts the upload off and gives its thread a moment to end.
    QPointer<QThread> running(thread);
    if (auto *app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, relay.get(), [channel, running] {
            channel->abort();
            if (running)
                running->wait(QDeadlineTimer(2000));
        });
    }
    thread->start();

    const std::optional<SaveError> failure = co_await done;
    if (failure)
        throw SaveFailure(*failure);
}

} // namespace kalto
