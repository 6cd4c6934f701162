/*
 * Fetches one picture through the QML engine's network manager and paints it cropped to a circle.
 * Setting the source or completing the component leads to load(), which drops the earlier request
 * and picture; finished() decodes the bytes and sets the status that QML watches. m_reply names
 * the one request whose answer still counts.
 */
#include "app/home/FacePicture.h"

#include "core/service/RecorderAPI.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

namespace kalto {

FacePicture::FacePicture(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

FacePicture::~FacePicture() {
    // Disconnected first, so that cutting the reply off cannot call back into an object being
    // destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        http::cutOff(*m_reply);
        m_reply->deleteLater();
    }
}

void FacePicture::setSource(const QUrl &source) {
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    // While QML is still building the item only the address is stored; componentComplete() then
    // loads once.
    if (isComponentComplete())
        load();
}

void FacePicture::componentComplete() {
    QQuickPaintedItem::componentComplete();
    load();
}

void FacePicture::load() {
    if (m_reply) {
        m_reply->disconnect(this);
        http::cutOff(*m_reply);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_image = QImage();
    update();
    if (m_source.isEmpty()) {
        setStatus(Status::Null);
        return;
    }
    QQmlEngine *engine = qmlEngine(this);
    QNetworkAccessManager *network = engine ? engine->networkAccessManager() : nullptr;
    if (!network || !m_source.isValid()) {
        setStatus(Status::Error);
        return;
    }
    QNetworkRequest request(m_source);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Cookies are neither sent with the request nor stored from its answer.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(15000);
    setStatus(Status::Loading);
    m_reply = network->get(request);
    QNetworkReply *reply = m_reply;
    // Counts the bytes that arrived rather than the announced total, which a server may leave out.
    // Exactly 2,097,152 bytes still pass.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > maxBytes)
            http::cutOff(*reply);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

void FacePicture::finished(QNetworkReply *reply) {
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    // A local file has no HTTP status, so a missing code is no failure. A 204 passes this test but
    // brings no bytes, so the image stays null and the status becomes Error.
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool httpFailed = code.isValid() && (code.toInt() < 200 || code.toInt() >= 300);
    QImage image;
    if (reply->error() == QNetworkReply::NoError && !httpFailed)
        image.loadFromData(reply->readAll());
    if (image.isNull()) {
        setStatus(Status::Error);
        return;
    }
    m_image = std::move(image);
    setStatus(Status::Ready);
    update();
}

void FacePicture::setStatus(Status status) {
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void FacePicture::paint(QPainter *painter) {
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    const QRectF box(0, 0, width(), height());
    // Scaled to fill the square, centred, the rest cut off.
    const QSizeF size = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    // A 200×100 picture in a 24×24 box is scaled to 48×24 and starts at x = 12 − 24 = −12, so 12
    // units are lost on each side.
    const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2,
                        size.width(), size.height());
    QPainterPath circle;
    circle.addEllipse(box);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(circle);
    painter->drawImage(target, m_image);
}

} // namespace kalto
