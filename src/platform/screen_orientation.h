#pragma once

enum class ScreenOrientation { PortraitUp, PortraitDown, LandscapeLeft, LandscapeRight };

// Asks the platform to allow the given orientations. A desktop window has no
// orientation lock, so there is nothing to ask for; the call stays so that the
// start-up order reads the same on every platform.
void requestScreenOrientations(const ScreenOrientation *first, const ScreenOrientation *last);
