/*
 * Accepts an orientation request and does nothing.
 */
#include "platform/screen_orientation.h"

// Neither pointer is read, so both may be null.
void requestScreenOrientations(const ScreenOrientation *, const ScreenOrientation *)
{
}
