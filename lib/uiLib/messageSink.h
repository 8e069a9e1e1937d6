#pragma once
// Every message box, hint and confirmation of the interface goes through
// one sink: the GUI installs one that shows a real box, tests install one
// that answers and records. A box asked for on another thread is carried
// to the GUI thread by the message bus and shown there; the asking thread
// waits for the answer.

#include <cstdint>
#include <string>

namespace uiLib {

// Button and icon bits of the box type, and the answers.
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_TYPEMASK = 0xF;
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONWARNING = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr uint32_t MB_ICONMASK = 0xF0;
// The second button (Cancel, No) is the default one: Enter does not answer
// yes to a question that destroys something.
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

enum class MessageKind { MessageBox, Hint, Confirmation };

struct MessageRequest {
    MessageKind kind = MessageKind::MessageBox;
    std::string text;     // UTF-8
    std::string caption;  // UTF-8; empty for the program's name
    uint32_t type = MB_OK;
    uint32_t helpId = 0;
};

class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    // GUI thread; returns the button pressed (IDOK, IDCANCEL, IDYES, IDNO).
    virtual int show(const MessageRequest& request) = 0;
};

// Not owned; null takes the sink away (boxes are then logged and answered
// with their default button).
void setMessageSink(IMessageSink* sink);
IMessageSink* messageSink();

// Shows the request through the sink on the GUI thread, from any thread.
// 0 when the box could not be shown (shut-down began).
int showMessage(const MessageRequest& request);
int appMessageBox(const std::string& text, uint32_t type = MB_OK, uint32_t helpId = 0);

// Routes the message boxes of the code below the interface
// (platform::showMessageBox) to the sink.
void installPlatformMessageBoxHook();

}  // namespace uiLib
