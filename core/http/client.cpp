// Implemented with the HTTPS client.
