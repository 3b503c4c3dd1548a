#pragma once
// A list of pictures that components may refer to. Holds nothing yet: the one component that takes
// an image list (the tray icon's AnimateIcons) only keeps the reference.
#include "runtime/Component.h"

class TImageList : public TComponent {
public:
    explicit TImageList(TComponent* owner)
        : TComponent(owner)
    {
    }
};
