// Keeps an object library of a layer with no sources yet buildable.
