"""The built modules export their init functions (and `_rust` the five free
functions), nothing else."""

import subprocess

import pytest

import vespatil_filelist._batch as batch_module
import vespatil_filelist._rust as rust_module

ALLOWED = {
    "PyInit__rust",
    "vespatil_free_coerce_result",
    "vespatil_free_render_display_result",
    "vespatil_free_mutation_result",
    "vespatil_free_mutation_output",
    "vespatil_free_resolve_markers_result",
}


def defined_dynamic_symbols(path):
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True
    ).stdout
    names = set()
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            names.add(parts[2].split("@")[0])
    return names


def test_module_exports_exactly_the_allowed_names():
    assert defined_dynamic_symbols(rust_module.__file__) == ALLOWED


def test_batch_module_exports_only_its_init_function():
    assert defined_dynamic_symbols(batch_module.__file__) == {"PyInit__batch"}


@pytest.mark.parametrize("module", [rust_module, batch_module], ids=["_rust", "_batch"])
def test_module_file_carries_the_abi3_tag(module):
    assert ".abi3." in module.__file__
