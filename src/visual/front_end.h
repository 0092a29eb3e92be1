#pragma once
// What the core tells the program around it: the plug-in's windows, or a test. The core calls
// these only after its lock is released (visual_core.h), in the order it raised them, so a
// front end may run a message box from them and call the core again.

#include <string>
#include <utility>

#include "visual/automation_timers.h"
#include "visual/geometry.h"

namespace zarno::visual {

struct CoreMessage {
  enum class Kind {
    Warning,  // a failure the user must see: a box captioned "Zarno"
    Notice,   // something worked ("... written."): the same box, for information
    Note,     // beside the picture, waiting for nobody; a later note replaces its text
    Link,     // a failure of the master/slave link, captioned with the call that failed
  };
  Kind kind = Kind::Warning;
  std::string text;
  std::string caption;  // Link only
  // Note only: shown only in place of the text of a note still up.
  bool onlyIfShown = false;

  static CoreMessage warning(std::string text) { return {Kind::Warning, std::move(text), {}, false}; }
  static CoreMessage notice(std::string text) { return {Kind::Notice, std::move(text), {}, false}; }
  static CoreMessage note(std::string text, bool onlyIfShown) { return {Kind::Note, std::move(text), {}, onlyIfShown}; }
  static CoreMessage link(std::string caption, std::string text) {
    return {Kind::Link, std::move(text), std::move(caption), false};
  }
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // (Re)arms window timer `timer.id` with its period, or kills it for 0 ms.
  virtual void armTimer(const TimerArming& timer) = 0;
  // The live bene, its name or its text changed: the titles and the input window follow.
  virtual void beneChanged() = 0;
  // The picture's size changed: the window's client area should become `client`, where the
  // flags allow (a larger zoom only grows the window, a smaller one only shrinks it).
  virtual void fitWindow(Size client, bool allowShrink, bool allowGrow) = 0;
  virtual void showMessage(const CoreMessage& message) = 0;
};

}  // namespace zarno::visual
