# The build writes _version.py from the version in pyproject.toml.
version: str
