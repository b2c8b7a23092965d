// Implemented with the records decoder.
