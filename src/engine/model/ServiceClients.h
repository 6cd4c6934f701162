#pragma once

#include "engine/model/IRecorderAPI.h"
#include "engine/system/IClock.h"

#include <memory>

namespace kalto {

// The real service clients: RecorderAPI values on the thread's shared network client, waiting
// between "ready" attempts on the engine's clock.
class ServiceClients final : public IRecorderAPIFactory {
  public:
    explicit ServiceClients(std::shared_ptr<IClock> clock);
    std::shared_ptr<IRecorderAPI> make(const QString &accountId, const QUrl &base,
                                       RecorderAPI::TokenSupplier token) override;

  private:
    std::shared_ptr<IClock> clock_;
};

} // namespace kalto
