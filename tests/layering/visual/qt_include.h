// A file of the core that takes a rectangle from Qt: the layer check must refuse it.
#pragma once
#include <QRect>

#include "render/bene_renderer.h"
