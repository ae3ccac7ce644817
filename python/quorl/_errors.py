"""The exceptions of the package quorl."""


class QuorlError(Exception):
    """A failure of the classifiers or of their host (a file that cannot be
    read, a document the library cannot take)."""


class LibraryError(QuorlError):
    """An exception of the classifier library, with its error id (the ids of
    the library's error table, e.g. 9 for invalid rules XML, 18 for a stored
    form of an unsupported version) and its description."""

    def __init__(self, message, error_id=None, description=""):
        super().__init__(message)
        self.error_id = error_id
        self.description = description

    def __reduce__(self):
        return (type(self), (str(self), self.error_id, self.description))


class ModelFormatError(QuorlError, ValueError):
    """A model file that is damaged or of an unknown kind; the message names
    the offset of the fault."""
