// The COM device backend on Windows: a serial port, a USB adapter's virtual port, or whatever
// wine maps a COM number to. Windows opens a COM device exclusively by itself (share mode 0:
// a second opener is refused), so no lock is needed beside it.
//
// Every wait is a ReadFile or WriteFile with a total time-out set for that call. The "return
// at once" setting (an interval time-out of MAXDWORD with no total) is not used: wine waits
// such reads out instead of returning, and a read that asks for one byte with a total
// time-out ends as soon as that byte is in, on Windows and under wine alike.

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "platform/serial/serial.h"
#include "platform/serial/transport.h"
#include "platform/serial/waits.h"
#include "platform/text/utf16_win.h"

namespace serial {
namespace {

// "\\.\COM12" names the device; a person knows it as "COM12".
std::string port_name(const std::string& device) {
    const std::string prefix = "\\\\.\\";
    return device.rfind(prefix, 0) == 0 ? device.substr(prefix.size()) : device;
}

OpenFailure failure_for_error(DWORD error, const std::string& device) {
    const std::string name = port_name(device);
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return {kSerialNoDevice, "Cannot open " + name + ": there is no such port."};
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            // A COM device is opened exclusively: the one answer Windows gives a second
            // opener is "access denied".
            return {kSerialBusy, name + " is in use by another program."};
        default:
            return {kSerialNoDevice,
                    "Cannot open " + name + ": " + text::windows_error_text(error) + "."};
    }
}

class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) {
            ::CloseHandle(h_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE get() const { return h_; }
    [[nodiscard]] bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

  private:
    HANDLE h_;
};

BYTE parity_of(int parity) {
    switch (parity) {
        case 1:
            return ODDPARITY;
        case 2:
            return EVENPARITY;
        default:
            return NOPARITY;
    }
}

class ComTransport final : public Transport {
  public:
    ComTransport(HANDLE handle, std::string device) : handle_(handle), device_(std::move(device)) {}

    int reapply(const Framing& f, std::string& why) override {
        if (!valid_framing(f)) {
            why = port_name(device_) + " does not take these line settings.";
            return kSerialInvalidPort;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(handle_.get(), &dcb)) {
            why = port_name(device_) + " has gone away (unplugged, or its line hung up).";
            return kSerialIoError;
        }
        dcb.BaudRate = static_cast<DWORD>(f.baud_rate);
        dcb.ByteSize = static_cast<BYTE>(f.data_bits);
        dcb.Parity = parity_of(f.parity);
        dcb.StopBits = f.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = f.parity != 0 ? TRUE : FALSE;
        // Raw bytes both ways: no flow control by wire or by character, no character replaced
        // or dropped, and a framing error does not stop the port until it is cleared.
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        if (!::SetCommState(handle_.get(), &dcb)) {
            why = port_name(device_) + " does not take these line settings.";
            return kSerialIoError;
        }
        timeouts_.reset();  // set anew before the next read or write
        return 0;
    }

    int wait_readable(int total_ms) override {
        if (pending_) {
            return 1;
        }
        const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(total_ms);
        for (;;) {
            const ULONGLONG now = ::GetTickCount64();
            DWORD wait_ms = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
            if (wait_hook_set()) {
                if (wait_cancelled()) {
                    return kSerialCancelled;
                }
                wait_ms = std::min<DWORD>(wait_ms, kWaitSliceMs);
            }
            if (wait_ms == 0) {
                return kSerialTimeout;
            }
            // One byte asked for with a total time-out: the read ends with the first byte.
            if (!set_timeouts(wait_ms, 0)) {
                return kSerialIoError;
            }
            unsigned char byte = 0;
            DWORD got = 0;
            if (!::ReadFile(handle_.get(), &byte, 1, &got, nullptr)) {
                return kSerialIoError;
            }
            if (got == 1) {
                pending_ = byte;
                return 1;
            }
        }
    }

    long read_available(std::span<unsigned char> into) override {
        if (into.empty()) {
            return 0;
        }
        std::size_t n = 0;
        if (pending_) {
            into[n++] = *pending_;
            pending_.reset();
        }
        const long queued = input_queue_length();
        if (queued < 0) {
            return n > 0 ? static_cast<long>(n) : queued;
        }
        const DWORD want =
            static_cast<DWORD>(std::min(into.size() - n, static_cast<std::size_t>(queued)));
        if (want > 0) {
            // The bytes are in the driver's queue: this read returns at once with them.
            DWORD got = 0;
            if (!set_timeouts(1, 0) ||
                !::ReadFile(handle_.get(), into.data() + n, want, &got, nullptr)) {
                return n > 0 ? static_cast<long>(n) : static_cast<long>(kSerialIoError);
            }
            n += got;
        }
        return static_cast<long>(n);
    }

    int write_byte(unsigned char byte, int timeout_ms) override {
        if (wait_cancelled()) {
            return kSerialCancelled;
        }
        if (!set_timeouts(1, static_cast<DWORD>(std::max(timeout_ms, 1)))) {
            return kSerialIoError;
        }
        DWORD written = 0;
        if (!::WriteFile(handle_.get(), &byte, 1, &written, nullptr)) {
            return kSerialIoError;
        }
        return written == 1 ? 1 : kSerialTimeout;
    }

    int drop_input(bool& any) override {
        any = pending_.has_value() || input_queue_length() > 0;
        pending_.reset();
        return ::PurgeComm(handle_.get(), PURGE_RXCLEAR | PURGE_RXABORT) ? 0 : kSerialIoError;
    }

    int drop_output() override {
        return ::PurgeComm(handle_.get(), PURGE_TXCLEAR | PURGE_TXABORT) ? 0 : kSerialIoError;
    }

    int output_queue_length() override {
        COMSTAT status{};
        DWORD errors = 0;
        if (!::ClearCommError(handle_.get(), &errors, &status)) {
            return kSerialIoError;
        }
        return static_cast<int>(status.cbOutQue);
    }

    bool usable() const override { return true; }

  private:
    // Bytes in the driver's input queue, or kSerialIoError. Clearing the error state is part
    // of asking: a parity or framing error would otherwise hold the port.
    long input_queue_length() {
        COMSTAT status{};
        DWORD errors = 0;
        if (!::ClearCommError(handle_.get(), &errors, &status)) {
            return kSerialIoError;
        }
        return static_cast<long>(status.cbInQue);
    }

    // Reads wait at most `read_ms` in all, writes `write_ms`; set only when they change, since
    // each setting is a call into the driver.
    bool set_timeouts(DWORD read_ms, DWORD write_ms) {
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = 0;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = read_ms;
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = write_ms;
        if (timeouts_ && timeouts_->ReadTotalTimeoutConstant == read_ms &&
            timeouts_->WriteTotalTimeoutConstant == write_ms) {
            return true;
        }
        if (!::SetCommTimeouts(handle_.get(), &t)) {
            timeouts_.reset();
            return false;
        }
        timeouts_ = t;
        return true;
    }

    Handle handle_;
    std::string device_;
    std::optional<unsigned char> pending_;  // the byte a wait read, not yet handed out
    std::optional<COMMTIMEOUTS> timeouts_;
};

}  // namespace

std::unique_ptr<Transport> open_serial_port(const std::string& device, const Framing& framing,
                                            OpenFailure& failure) {
    HANDLE h = ::CreateFileW(text::utf8_to_utf16(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failure = failure_for_error(::GetLastError(), device);
        return nullptr;
    }
    auto line = std::make_unique<ComTransport>(h, device);
    failure.code = line->reapply(framing, failure.why);
    if (failure.code != 0) {
        return nullptr;
    }
    return line;
}

}  // namespace serial
