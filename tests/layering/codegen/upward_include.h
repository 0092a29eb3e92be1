// A codegen file that reaches up into the renderer: the layer check must refuse it.
#pragma once
#include "language/expr_node.h"
#include "render/bene_renderer.h"
