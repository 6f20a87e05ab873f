# Services of the GTK backend: see services.hpp.
