#pragma once

#include "engine/system/IUrlOpener.h"

#include <QByteArray>
#include <QCoroNetworkReply>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <functional>
#include <memory>

namespace kalto::testkit {

// A browser stand-in for sign-ins: it opens the authorisation address, takes the service's
// redirect (without following it) and then visits the addresses `visits` makes of that redirect,
// normally the redirect alone, at the app's listener. Records what it opened and the pages it got.
class SignInBrowser final : public IUrlOpener {
  public:
    enum class Mode { follow, ignore };
    Mode mode = Mode::follow;
    // The listener addresses to visit for the service's redirect, in order.
    std::function<QList<QUrl>(const QUrl &redirect)> visits = [](const QUrl &redirect) {
        return QList<QUrl>{redirect};
    };

    QList<QUrl> opened;
    QList<QUrl> redirects;   // where the service sent the browser
    QList<QByteArray> pages; // what the listener answered, in order
    int running = 0;         // visits still under way

    void open(const QUrl &url) override {
        opened.append(url);
        if (mode == Mode::follow)
            visit(this, url);
    }

  private:
    static QCoro::Task<QByteArray> get(QNetworkAccessManager &net, QUrl url, QUrl *location) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(10000);
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
            net.get(request), [](QNetworkReply *r) { r->deleteLater(); });
        co_await reply.get();
        if (location)
            *location = QUrl(QString::fromUtf8(reply->rawHeader("Location")), QUrl::StrictMode);
        QByteArray body = reply->readAll();
        co_return body;
    }

    static QCoro::Task<void> visit(SignInBrowser *self, QUrl url) {
        ++self->running;
        QUrl redirect;
        co_await get(self->net(), url, &redirect);
        self->redirects.append(redirect);
        if (redirect.isValid()) {
            const QList<QUrl> addresses = self->visits(redirect);
            for (const QUrl &address : addresses) {
                QByteArray page = co_await get(self->net(), address, nullptr);
                self->pages.append(page);
            }
        }
        --self->running;
    }

    // Made on first use: the application object may not exist yet when the browser is made.
    QNetworkAccessManager &net() {
        if (!net_)
            net_ = std::make_unique<QNetworkAccessManager>();
        return *net_;
    }

    std::unique_ptr<QNetworkAccessManager> net_;
};

} // namespace kalto::testkit
