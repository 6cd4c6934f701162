/*
 * Draws an SVG file in a Qt Quick item. Setting the source fetches the bytes through a cache
 * shared by the whole process and builds a renderer for this item; ready, pictureSize and paint
 * then depend only on whether that renderer exists.
 */
#include "app/style/WordmarkPicture.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QQmlFile>
#include <QSvgRenderer>

namespace kalto {

std::optional<QByteArray> WordmarkPicture::picture(const QUrl &source) {
    static QHash<QUrl, std::optional<QByteArray>> read;
    const auto known = read.constFind(source);
    // Failures are stored as empty optionals, so a file that could not be read or parsed is not
    // tried again.
    if (known != read.constEnd())
        return *known;
    std::optional<QByteArray> bytes;
    QFile file(QQmlFile::urlToLocalFileOrQrc(source));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray data = file.readAll();
        // A throwaway renderer tests the parse, so only bytes Qt Svg accepts are handed out.
        if (QSvgRenderer(data).isValid())
            bytes = data;
    }
    read.insert(source, bytes);
    return bytes;
}

WordmarkPicture::WordmarkPicture(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

WordmarkPicture::~WordmarkPicture() = default;

void WordmarkPicture::setSource(const QUrl &source) {
    if (source == m_source)
        return;
    m_source = source;
    delete m_renderer;
    // Cleared at once, because the new source may give no picture and a null pointer is what marks
    // that state.
    m_renderer = nullptr;
    if (const std::optional<QByteArray> bytes = picture(source))
        m_renderer = new QSvgRenderer(*bytes, this);
    update();
    Q_EMIT pictureChanged();
}

bool WordmarkPicture::ready() const {
    return m_renderer != nullptr;
}

QSizeF WordmarkPicture::pictureSize() const {
    return m_renderer ? QSizeF(m_renderer->viewBoxF().size()) : QSizeF();
}

void WordmarkPicture::paint(QPainter *painter) {
    if (!m_renderer)
        return;
    const QSizeF picture = pictureSize();
    // An empty picture size cannot be scaled in proportion.
    if (picture.isEmpty() || width() <= 0 || height() <= 0)
        return;
    // Scaled to fit, centred, keeping the proportions.
    const QSizeF fitted = picture.scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF frame(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter->setRenderHint(QPainter::Antialiasing);
    m_renderer->render(painter, frame);
}

} // namespace kalto
