"""One output file written whole: through a temporary renamed over it, so a
failed write (a full disk, a closed folder) leaves no half file behind."""

import os


def replace_file(path, data, mode="wb"):
    """Writes data (bytes, str with mode "w", or a function given the open
    file) to path; an OSError leaves neither the temporary nor a changed
    path and is raised again."""
    tmp = path + ".tmp"
    try:
        with open(tmp, mode) as f:
            if callable(data):
                data(f)
            else:
                f.write(data)
        os.replace(tmp, path)
    except OSError:
        try:
            os.remove(tmp)
        except OSError:
            pass
        raise
