// The device function table the application talks to. Every function returns FT_OK on
// success and some other status on failure; callers never tell failures apart.
#pragma once

#include <cstdint>

using FT_HANDLE = void *; // one machine word; 0 names no device
using FT_STATUS = std::uint32_t;

// The fixed underlying type lets the values convert to FT_STATUS without a cast, yet the enum
// stays a type of its own, which matters where a return type is deduced. The numbers have gaps: 4
// is followed by 6, then 18.
enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INVALID_PARAMETER = 6,
    FT_OTHER_ERROR = 18,
};

// The only flag value FT_OpenEx accepts.
inline constexpr std::uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;

inline constexpr std::uint8_t FT_BITMODE_RESET = 0x00;
inline constexpr std::uint8_t FT_BITMODE_SYNC_FIFO = 0x40;

inline constexpr std::uint16_t FT_FLOW_RTS_CTS = 0x0100;

inline constexpr std::uint32_t FT_PURGE_RX = 1;

// Buffer sizes the device-detail query fills, NUL included.
inline constexpr int FT_SERIAL_NUMBER_SIZE = 16;
// Leaves room for 63 characters; longer text is cut.
inline constexpr int FT_DESCRIPTION_SIZE = 64;

extern "C" {

FT_STATUS FT_CreateDeviceInfoList(std::uint32_t *numDevs);
// Each output pointer may be null. The text buffers must hold FT_SERIAL_NUMBER_SIZE and
// FT_DESCRIPTION_SIZE bytes, as the function cannot check them.
FT_STATUS FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t *flags, std::uint32_t *type,
                                 std::uint32_t *id, std::uint32_t *locId, char *serialNumber,
                                 char *description, FT_HANDLE *handle);
// `arg` must point to the serial number as characters; a null `arg` or `handle` gives
// FT_INVALID_PARAMETER.
FT_STATUS FT_OpenEx(const void *arg, std::uint32_t flags, FT_HANDLE *handle);
FT_STATUS FT_SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds);
FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t inTransferSize,
                              std::uint32_t outTransferSize);
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t xon,
                            std::uint8_t xoff);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_Purge(FT_HANDLE handle, std::uint32_t mask);
// All three outputs are required, unlike those of FT_GetDeviceInfoDetail.
FT_STATUS FT_GetStatus(FT_HANDLE handle, std::uint32_t *rxBytes, std::uint32_t *txBytes,
                       std::uint32_t *eventStatus);
// `bytesReturned` is required; `buffer` may be null only when `bytesToRead` is 0.
FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, std::uint32_t bytesToRead,
                  std::uint32_t *bytesReturned);
FT_STATUS FT_Write(FT_HANDLE handle, void *buffer, std::uint32_t bytesToWrite,
                   std::uint32_t *bytesWritten);
}
