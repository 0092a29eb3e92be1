// A file of the user interface that reaches into the shell for the window: the layer check must
// refuse it (the user interface asks the windows through its own WindowControl).
#pragma once
#include "shell/visualizer.h"
#include "visual/visual_core.h"
