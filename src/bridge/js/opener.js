// Hands links meant for a new window to the opener service.
