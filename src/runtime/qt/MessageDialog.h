#pragma once
// The modal message dialog: an icon by type, the type's caption, a row of buttons, centred on the
// screen. Tests give it its answers in advance and read what it would have shown.
#include <deque>
#include <optional>
#include <string>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgButton : unsigned { mbYes = 1u << 0, mbNo = 1u << 1, mbOK = 1u << 2, mbCancel = 1u << 3 };
using TMsgDlgButtons = unsigned;

// Answers; closing the dialog or Esc gives the cancel button's (mrCancel when there is one).
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

struct TShownMessage {
    std::string Caption;
    std::string Text;
    TMsgDlgType Type;
    TMsgDlgButtons Buttons;
};

// Shows the dialog and answers the button pressed. The first button is the default.
int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);

// Test hooks: queued answers are taken one per MessageDlg instead of showing anything.
void SetNextMessageDlgAnswer(int answer);
std::optional<TShownMessage> LastMessageDlg();
void ResetMessageDlgHooks();
