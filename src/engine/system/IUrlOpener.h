#pragma once

#include <QUrl>

namespace kalto {

// Opens an address in the user's default browser (or the handler of its scheme). Reports nothing:
// an address that cannot be opened is simply not opened.
class IUrlOpener {
  public:
    virtual ~IUrlOpener() = default;
    virtual void open(const QUrl &url) = 0;
};

} // namespace kalto
