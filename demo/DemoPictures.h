// The pictures of the two buttons, drawn at run time: a red check mark of
// 16 x 16 pixels for Start and a red cross of 18 x 18 for Abort, each with a
// greyed variant that the button shows while it is disabled.
#pragma once

#include <QIcon>

namespace DemoPictures {

QIcon CheckMark();  // 16 x 16
QIcon Cross();      // 18 x 18

}  // namespace DemoPictures
