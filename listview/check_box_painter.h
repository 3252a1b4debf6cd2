// The check-box state images of the list view, drawn by our own code: one
// process-wide list of two 16 x 16 images, 0 the unchecked box and 1 the
// checked box. Each image is a box (13 x 13, centred) on white, and white is
// the transparent colour, so the row's background shows around the box and
// inside it.
#pragma once

#include <QImage>

namespace listview {

class TImageList;

// The box alone, on white, `checked` with its mark; `size` pixels square.
QImage PaintCheckBox(bool checked, int size = 13);

// The shared list (created on first use; safe on any thread).
const TImageList& CheckBoxImages();

}  // namespace listview
