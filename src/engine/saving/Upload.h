#pragma once

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace kalto {

// The HTTP upload of one video file to the address the service handed out: a PUT of the file,
// streamed from disk (the file is never read into memory as a whole), with "Content-Type" "video/mp4"
// and the file's size as "Content-Length", and no authorisation header. One Upload object serves
// exactly one upload (with the redirects it follows) and receives its progress.
class Upload : public QObject {
  public:
    using Progress = std::function<void(double)>;

    struct Options {
        // The request fails when nothing was sent or received for this long; a slow upload that keeps
        // moving never times out.
        std::chrono::milliseconds idleTimeout{600000};
        // Progress reports come at most this often (the report of the whole file always comes).
        std::chrono::milliseconds progressEvery{250};
        // The reply's body is read and dropped as it comes; a reply longer than this fails the upload.
        qint64 replyBytes = 1024 * 1024;
        // Once the whole file was sent, the whole reply must have come within this time.
        std::chrono::milliseconds replyWait{600000};
    };

    // Uploads `file` (a local file address) to `to`. Throws a SaveFailure: offline when this
    // machine's network is gone or the connection was lost, notUploaded for everything else (a
    // status other than 2xx, a reply that is not HTTP, an address that is not http or https, a file
    // that cannot be opened, a redirect that would change the method or leave http and https, an
    // idle time-out, a reply longer than replyBytes or not whole within replyWait of sending the
    // file). `progress` gets the fraction of the file sent, from 0 to 1, never lower than
    // an earlier report, on the calling thread.
    static QCoro::Task<void> put(QUrl file, QUrl to, Progress progress, Options options);
    static QCoro::Task<void> put(QUrl file, QUrl to, Progress progress) {
        return put(std::move(file), std::move(to), std::move(progress), Options());
    }

    explicit Upload(Progress onProgress, std::chrono::milliseconds every = std::chrono::milliseconds(250));

    // Receives the bytes sent so far and the bytes expected in total: reports their ratio when the
    // total is known (greater than 0).
    void sent(qint64 bytesSent, qint64 bytesExpected);

    const Progress onProgress;

    // Redirects followed within one upload.
    static constexpr int maxRedirects = 10;

    // Where a redirect may take the upload: only a 307 or 308 (they keep the PUT and its body) to
    // an http or https address that is not less safe than the one before. No value otherwise.
    static std::optional<QUrl> redirectTarget(const QUrl &from, int status, const QByteArray &location);

  private:
    const std::chrono::milliseconds every_;
    qint64 lastReportMs_ = -1;
    double lastFraction_ = -1.0;
};

} // namespace kalto
