/*
 * Stores the box's contents and posts a window request; run later shows what was stored, so the
 * fields must be set before the request.
 */
#include "core/MessageBoxComponent.hpp"

#include "core/MessageBox.hpp"
#include "core/Notifier.hpp"

namespace pex {

IPexilMessageBox* IPexilMessageBox::Create() { return new CMessageBox(); }

int32_t CMessageBox::run() { return ShowMessageBoxDirect(text_, caption_, type_); }

int32_t CMessageBox::show(const String& caption, const String& text, uint32_t type) {
    caption_ = caption;
    text_ = text;
    type_ = type;
    return RunWindowRequest(WindowRequestKind::MessageBox);
}

}  // namespace pex
