#pragma once

#include "FormLayout.h"

class QWidget;
class TabControl;

namespace FormBuilder {

// Creates a widget for each row, on the window or on a page of the tab control, placed, coloured
// and captioned as the row says, with the row's name as object name and an accessible name.
void build(const std::vector<ControlSpec>& rows, QWidget* window, TabControl* tabs);

} // namespace FormBuilder
