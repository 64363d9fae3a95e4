// A dialog built from a template, modal or modeless, whose messages are
// routed to member functions through a table (the message map), and the
// data exchange that copies members to and from its controls.
#ifndef ZORVA_UI_FRAMEWORK_DIALOG_H_
#define ZORVA_UI_FRAMEWORK_DIALOG_H_

#include <windows.h>

#include <cstddef>
#include <string>

#include "ui/framework/window.h"

class CDialog;

// One pass of DoDataExchange: display direction (members to controls) or
// save direction (controls to members).
class CDataExchange {
 public:
  CDataExchange(CDialog* dialog, BOOL saveAndValidate)
      : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}

  CDialog* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
};

// Binds `control` to the dialog's control `id`.
void DDX_Control(CDataExchange* exchange, int id, CWnd& control);
// Copies `value` to the text of control `id`, or back.
void DDX_Text(CDataExchange* exchange, int id, std::wstring& value);

// Handler kinds. Each entry of a message map names exactly one.
using CommandHandler = void (CDialog::*)();
using NotifyHandler = void (CDialog::*)(NMHDR* header, LRESULT* result);
using MessageHandler = LRESULT (CDialog::*)(WPARAM wParam, LPARAM lParam);
using CommandRangeHandler = void (CDialog::*)(UINT id);

struct MessageMapEntry {
  UINT message;  // WM_COMMAND, WM_NOTIFY or any other window message
  UINT code;     // notification code for WM_COMMAND and WM_NOTIFY
  UINT id;       // control or command id for WM_COMMAND and WM_NOTIFY
  CommandHandler onCommand;
  NotifyHandler onNotify;
  MessageHandler onMessage;
  // A range of commands, id to lastId, for one handler that takes the id.
  UINT lastId = 0;
  CommandRangeHandler onCommandRange = nullptr;
};

struct MessageMap {
  const MessageMapEntry* entries;
  std::size_t count;
};

// Entries for the tables of derived dialogs.
template <class Dialog>
MessageMapEntry OnCommandEntry(UINT id, void (Dialog::*handler)()) {
  return {WM_COMMAND, BN_CLICKED, id, static_cast<CommandHandler>(handler),
          nullptr, nullptr};
}

template <class Dialog>
MessageMapEntry OnCommandRangeEntry(UINT firstId, UINT lastId,
                                    void (Dialog::*handler)(UINT)) {
  return {WM_COMMAND, BN_CLICKED, firstId, nullptr, nullptr, nullptr, lastId,
          static_cast<CommandRangeHandler>(handler)};
}

template <class Dialog>
MessageMapEntry OnNotifyEntry(UINT id, UINT code,
                              void (Dialog::*handler)(NMHDR*, LRESULT*)) {
  return {WM_NOTIFY, code, id, nullptr, static_cast<NotifyHandler>(handler),
          nullptr};
}

template <class Dialog>
MessageMapEntry OnMessageEntry(UINT message,
                               LRESULT (Dialog::*handler)(WPARAM, LPARAM)) {
  return {message, 0, 0, nullptr, nullptr,
          static_cast<MessageHandler>(handler)};
}

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Runs the dialog modally: its owner is disabled until EndDialog.
  INT_PTR DoModal();
  // Creates the dialog as a modeless window owned by `parent`; it stays
  // hidden until shown unless its template makes it visible.
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  // Ends a modal dialog with `result`; hides a modeless one.
  void EndDialog(INT_PTR result);

  // Copies the members to the controls (FALSE) or back (TRUE).
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  // Lets IsDialogMessage handle keyboard input meant for one of our
  // dialogs (Tab, Enter, Esc, mnemonics). True when it was handled.
  static BOOL PreTranslateDialogMessage(MSG* message);

 protected:
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange* exchange);
  virtual void OnOK();
  virtual void OnCancel();
  virtual MessageMap GetMessageMap() const;

  // Inside a message handler: leave the message to the dialog's default
  // handling. The handler's return value is then ignored.
  LRESULT Default();

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam,
                                     LPARAM lParam);
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  BOOL Route(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  HWND OwnerWindow() const;
  void CenterOverOwner();
  // Creates the window from the template in the resource language.
  HWND CreateFromTemplate(HWND owner);
  // The template's menu and texts as the resource language has them.
  void UseResourceLanguage();

  bool m_isModal = false;
  bool m_endModal = false;
  INT_PTR m_modalResult = IDCANCEL;
  bool m_passToDefault = false;
  UINT m_templateMenu = 0;  // the menu the template names
};

#endif  // ZORVA_UI_FRAMEWORK_DIALOG_H_
