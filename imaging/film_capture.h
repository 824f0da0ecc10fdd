// Film-print capture: the preformatted grayscale image of an image box, sent
// by N-SET, saved as print_NN.jpg.
#pragma once

#include "dicom/element.h"

#include <string>

void CaptureFilmImage(const DcmDataSet& dataSet);
