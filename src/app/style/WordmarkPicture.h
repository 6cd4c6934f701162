#pragma once

#include <QByteArray>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QSvgRenderer;

namespace kalto {

// The wordmark's picture: an SVG drawn through Qt Svg, scaled to fit the item and keeping its
// proportions. Each file is read once per process; a missing or unreadable one gives no picture
// (`ready` false), and the view shows its text instead.
class WordmarkPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY pictureChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY pictureChanged)
    Q_PROPERTY(QSizeF pictureSize READ pictureSize NOTIFY pictureChanged)

  public:
    explicit WordmarkPicture(QQuickItem *parent = nullptr);
    ~WordmarkPicture() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    bool ready() const;
    QSizeF pictureSize() const;
    void paint(QPainter *painter) override;

    // The file's bytes when it holds a drawable SVG, read on first use and kept; main thread only.
    static std::optional<QByteArray> picture(const QUrl &source);

  Q_SIGNALS:
    void pictureChanged();

  private:
    QUrl m_source;
    QSvgRenderer *m_renderer = nullptr;
};

} // namespace kalto
