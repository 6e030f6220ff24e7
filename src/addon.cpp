// Entry points: filled in with the add-on lifecycle.
