#pragma once

#include <QString>

class QWidget;

namespace brevold::AppTrace {

// With the trace on, reports each control that takes the keyboard, once it has painted with the
// focus (or after a short while when it does not paint), for a driver that walks the app by
// keyboard alone:
//   focus n=<serial> id=<control> obj=<object name> win=<window name> at=<x>,<y>,<w>,<h> seen=<0|1> kind=<button|check|field|picker|list|other>
//         key=<stop> was=<x>,<y>,<w>,<h>|- in=<pane or panel>|- face=<font family> stops=<stop>,<stop>...
//         name=<accessible name>
// `at` and `was` (the control that had the keyboard before, where it is now) are the toolkit's
// screen coordinates (device pixels divided by the scale factor); `in` names the settings pane or
// shelf panel that holds the control; `face` is the family its font resolves to (spaces as "_");
// the name is on one line, each control or direction character in it written as <U+XXXX>;
// `seen` says whether any of the control shows; `key` names the stop (the control, or the group of
// choices it is one of: radio buttons, segments), and `stops` lists the stops of the window that Tab
// should reach (enabled, shown, taking Tab). A line ahead of it names those stops:
//   focus-stops <stop>=<name><TAB><stop>=<name>...
// and another names each font family the texts the window shows resolve to, with one text in it:
//   focus-faces <family>=<text><TAB><family>=<text>...
void watchFocus();

// The `in` of a control: the settings pane, tool panel, file browser, tray checklist or weather
// detail that holds it; "-" when it belongs to its window itself.
QString focusContainer(const QWidget* widget);

} // namespace brevold::AppTrace
