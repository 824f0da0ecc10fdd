// Film-print capture: the preformatted grayscale image of an image box, sent
// by N-SET, saved as print_NN.jpg.
#pragma once

#include "dicom/element.h"

#include <string>

void CaptureFilmImage(const DcmDataSet& dataSet);

// print_NN.jpg for an image box position; a position already captured in this
// run gets print_NN_2.jpg, print_NN_3.jpg ... so that no film's image is lost.
std::string filmImageFileName(uint16_t position);
