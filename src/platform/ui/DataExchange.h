#pragma once

#include "platform/secret/SecretString.h"
#include "platform/ui/CDialogBase.h"

#include <QString>
#include <cstdint>
#include <string>

class QComboBox;
class QWidget;

// Data exchange between a dialog's controls and its members, with the
// framework's standard validation texts. Each helper does nothing once an
// earlier one in the same exchange has failed, so reading stops at the first
// field that does not validate; the failed control gets the focus back
// (CDialogBase::UpdateData). A missing control is skipped.
namespace platform {

// The standard texts, English (translated in the context "DataExchange").
extern const char* const kParseIntText;    // "Please enter an integer."
extern const char* const kParseUIntText;   // "Please enter a positive integer."
res::Message IntRangeText(long long min, long long max); // "Please enter an integer between %1 and %2."

// Text of an edit box (or label).
void DDX_Text(CDataExchange* pDX, QWidget* control, std::string& value);
void DDX_Text(CDataExchange* pDX, QWidget* control, QString& value);
// A password box: the UTF-8 copy made on the way is zeroed. (The box's own
// QString is Qt's: clear the box when the dialog closes.)
void DDX_Text(CDataExchange* pDX, QWidget* control, SecretString& value);
// Decimal numbers in an edit box: optional blanks around, digits only for
// unsigned, an optional minus sign for signed; nothing else, nothing that
// does not fit 32 bits.
void DDX_Text(CDataExchange* pDX, QWidget* control, uint32_t& value);
void DDX_Text(CDataExchange* pDX, QWidget* control, int32_t& value);
// Range checks; run right after the DDX_Text of the same control and only
// when reading.
void DDV_MinMaxUInt(CDataExchange* pDX, QWidget* control, uint32_t value, uint32_t min, uint32_t max);
void DDV_MinMaxInt(CDataExchange* pDX, QWidget* control, int32_t value, int32_t min, int32_t max);
// A check box: 0 or 1 when read; any non-zero value checks it.
void DDX_Check(CDataExchange* pDX, QWidget* control, int32_t& value);
void DDX_Check(CDataExchange* pDX, QWidget* control, bool& value);
// A slider's position. Filling does not emit valueChanged, so handlers of the
// user's slider moves never run for the dialog's own updates.
void DDX_Slider(CDataExchange* pDX, QWidget* control, int32_t& value);
// Attaches a combo box to its member pointer (both directions).
void DDX_Control(CDataExchange* pDX, QWidget* control, QComboBox*& member);

// Parsers behind DDX_Text, exposed for tests.
bool ParseUInt32(const QString& text, uint32_t& value);
bool ParseInt32(const QString& text, int32_t& value);

// Reports a failed exchange: the message box with the application's name as
// title, then the exchange stops at `control`.
void FailExchange(CDataExchange* pDX, QWidget* control, const res::Message& text);

} // namespace platform
