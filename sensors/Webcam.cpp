/*
 * Runs the camera question across frames: requestPermission builds the window, and a later update
 * turns a button press into the stored answer and closes it.
 */
#include "sensors/Webcam.hpp"

#include "core/Window.hpp"
#include "graphics/Widgets.hpp"

namespace pex {

IPexilWebcam* IPexilWebcam::Create() { return new CWebcam(); }

void CWebcam::requestPermission() {
    if (!prompt_.isEmpty() || decision_) return;
    prompt_ = GUI(GUIStyle());
    prompt_.setTitle(u"カメラの使用");
    prompt_.addWithNewLine(GUIText::Create(u"アプリケーションがカメラを\n使うことを許可しますか?"));
    prompt_.add(u"allow", GUIButton::Create(u"はい"));
    prompt_.add(u"deny", GUIButton::Create(u"いいえ"));
    prompt_.setCenter(Window::Center());
    // Over every other window.
    prompt_.style().zOrder = 0x7FFFFFFF;
}

void CWebcam::update() {
    if (prompt_.isEmpty()) return;
    // Yes is tested first, so it wins if both buttons report a push in one frame.
    if (prompt_.button(u"allow").pushed())
        decision_ = true;
    else if (prompt_.button(u"deny").pushed())
        decision_ = false;
    else
        return;
    prompt_.release();
}

}  // namespace pex
