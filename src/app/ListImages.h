// The small images of the file list and the time grid (image list 165):
// 0 none, 1 a folder with locked recordings, 2 repairable, 3 locked by the
// camera's event, 4 locked by the user, 5 both locks; 6 and 7 spare.
#pragma once

#include <QIcon>
#include <QList>

// The image at index (16 x 16); a null icon outside 0..7.
QIcon ListImage(int index);
// All eight, in order, for the list's image list.
QList<QIcon> ListImages();
