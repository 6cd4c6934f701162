/*
 * Reads pass through one flag: content() checks it before asking the source, and a refusal in the
 * reply leads to block(), which sets it.
 */
#include "engine/capture/ScreenAccess.h"

#include "engine/system/Settings.h"
#include "engine/text/Log.h"

namespace kalto {

ScreenAccess::ScreenAccess(std::shared_ptr<ScreenContentSource> source, Settings &settings)
    : m_source(std::move(source)), m_settings(settings) {}

QString ScreenAccess::buildKey() {
    return Settings::screenCheckedKey();
}

void ScreenAccess::block() {
    if (m_blocked)
        return;
    Log::write(QString::fromUtf8(blockedLine));
    // Set before the callback, so a block() made from inside it returns at once.
    m_blocked = true;
    m_settings.store(buildKey(), false);
    if (m_onBlocked)
        m_onBlocked();
}

QCoro::Task<std::optional<ScreenContent>> ScreenAccess::content(bool onScreenOnly) {
    if (m_blocked)
        co_return std::nullopt;
    const std::shared_ptr<ScreenContentSource> source = m_source;
    ScreenContentReply reply = co_await source->content(onScreenOnly);
    if (reply.content)
        co_return std::move(reply.content);
    // With neither content nor refusal the gate stays open, and the next call asks again.
    if (reply.refusal)
        block();
    co_return std::nullopt;
}

} // namespace kalto
