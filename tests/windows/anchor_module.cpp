// An empty library built under the name of the module whose folder anchors
// relative folder settings when it is loaded (the settings tests load it).
extern "C" __declspec(dllexport) int ombrix_anchor_module() { return 1; }
