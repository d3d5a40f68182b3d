#pragma once
// The Modbus RTU master: one eight-byte request, then one fixed-length reply. The sender
// opens the port and leaves it open; the reader that follows closes it on every path. Both
// echo the bytes into the message box.

// Status codes.
inline constexpr int kModbusOk = 0;
inline constexpr int kModbusCannotOpen = -1;
inline constexpr int kModbusWriteFailed = -2;
inline constexpr int kModbusReadFailed = -3;   // time-out or other read error before the end
inline constexpr int kModbusBadCrc = -4;

inline constexpr const char* kCannotOpenComPortText = "Error: Cannot open specified ComPort!\n\n";

int SendModbusTelegram(int port, int address, int function, unsigned field1, unsigned field2);
// Seven-byte reply of function 3 (one register): first = register value, second = 0.
int ReceiveModbusTelegram7(int port, int* first, int* second);
// Eight-byte echo of function 6: first = register number, second = value written.
int ReceiveModbusTelegram(int port, int* first, int* second);
