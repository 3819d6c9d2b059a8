/*
 * Routes the free device functions to a swappable backend held in one global pointer, where null
 * means the system backend. SetDeviceBackend hands back the previous pointer so that a scope can
 * restore it.
 */
#include "BKDevice.h"

namespace bkdev {

namespace {
CDeviceBackend* g_backend = nullptr; // null: the system backend
} // namespace

CDeviceBackend& CurrentDeviceBackend()
{
    return g_backend ? *g_backend : SystemDeviceBackend();
}

CDeviceBackend* SetDeviceBackend(CDeviceBackend* backend)
{
    CDeviceBackend* previous = g_backend;
    g_backend = backend;
    return previous;
}

DeviceHandle OpenDevice(const std::string& devicePath)
{
    return CurrentDeviceBackend().Open(devicePath);
}

bool DeviceControl(CDevice* device, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize)
{
    return device != nullptr && device->Control(code, in, inSize, out, outSize);
}

void CloseDevice(DeviceHandle& device)
{
    device.reset();
}

uint32_t QueryFdrawVersion()
{
    DeviceHandle probe = OpenDevice(std::string(FDRAWCMD_PROBE_PATH));
    if (!probe) {
        return 0;
    }
    uint32_t version = 0;
    // The control's result is not checked: a refused request leaves version at its preset 0.
    DeviceControl(probe.get(), IOCTL_FDRAWCMD_GET_VERSION, nullptr, 0, &version, sizeof version);
    CloseDevice(probe);
    return version;
}

} // namespace bkdev
