/*
 * Holds one factory for the whole process and sends every surface request through it, giving null
 * while none is installed.
 */
#include "pellard/common/browserSurface.h"

namespace {

BrowserSurfaceFactory& factorySlot() {
    static BrowserSurfaceFactory factory;
    return factory;
}

}  // namespace

void setBrowserSurfaceFactory(BrowserSurfaceFactory factory) { factorySlot() = std::move(factory); }

std::unique_ptr<IBrowserSurface> createBrowserSurface(IBrowserSurfaceHost& host, QWidget* parent) {
    const BrowserSurfaceFactory& factory = factorySlot();
    return factory ? factory(host, parent) : nullptr;
}
