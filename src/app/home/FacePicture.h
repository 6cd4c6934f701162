#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>

class QNetworkReply;

namespace kalto {

// A face's picture, drawn filling a circle. It loads its source in the background (a web address
// or a local file) and never blocks the window; `status` tells the face when the load failed, so it
// can try its next picture.
class FacePicture : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

  public:
    enum class Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    // A picture larger than this is refused (a face is 24 points).
    static constexpr qint64 maxBytes = 2 * 1024 * 1024;

    explicit FacePicture(QQuickItem *parent = nullptr);
    ~FacePicture() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    Status status() const { return m_status; }

    void paint(QPainter *painter) override;

  Q_SIGNALS:
    void sourceChanged();
    void statusChanged();

  protected:
    void componentComplete() override;

  private:
    void load();
    void finished(QNetworkReply *reply);
    void setStatus(Status status);

    QUrl m_source;
    Status m_status = Status::Null;
    QImage m_image;
    QPointer<QNetworkReply> m_reply;
};

} // namespace kalto
