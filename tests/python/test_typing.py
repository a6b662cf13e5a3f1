"""Docstrings and type stubs say every parameter, and the stubs are installed."""

import ast
import glob
import inspect
import os
import subprocess

import pytest

import qffaxu

PACKAGE = os.path.dirname(qffaxu.__file__)
# The keyword options each function takes besides its own parameters.
KEYWORDS = {"pages": qffaxu._READ_OPTIONS, "convert": qffaxu._CONVERT_OPTIONS}
FUNCTIONS = ["decode", "encode", "probe", "pages", "convert"]


def stub_functions():
    with open(os.path.join(PACKAGE, "__init__.pyi")) as f:
        tree = ast.parse(f.read())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def parameters(name):
    """The function's positional parameters, its keyword-only ones, and the
    keyword options it takes."""
    params = inspect.signature(getattr(qffaxu, name)).parameters.values()
    return ([p.name for p in params if p.kind == p.POSITIONAL_OR_KEYWORD],
            [p.name for p in params if p.kind == p.KEYWORD_ONLY],
            sorted(KEYWORDS.get(name, ())))


@pytest.mark.parametrize("name", FUNCTIONS)
def test_docstring_says_every_parameter(name):
    doc = inspect.getdoc(getattr(qffaxu, name))
    positional, keyword_only, keywords = parameters(name)
    for p in positional + keyword_only:
        assert f"{p}:" in doc or f"{p}, " in doc, p
    for k in keywords:
        assert f"``{k}" in doc, k


@pytest.mark.parametrize("name", FUNCTIONS)
def test_stub_matches_the_function(name):
    stub = stub_functions()[name].args
    positional, keyword_only, keywords = parameters(name)
    assert [a.arg for a in stub.posonlyargs + stub.args] == positional
    assert sorted(a.arg for a in stub.kwonlyargs) == sorted(keyword_only + keywords)


def test_stubs_are_installed(tmp_path):
    build = os.path.dirname(os.path.dirname(PACKAGE))
    subprocess.run(["cmake", "--install", build, "--prefix", tmp_path], check=True,
                   capture_output=True)
    installed = glob.glob(str(tmp_path / "**" / "*-packages" / "qffaxu"), recursive=True)
    assert len(installed) == 1
    for name in ("py.typed", "__init__.pyi", "archive.pyi", "__init__.py", "archive.py"):
        assert os.path.isfile(os.path.join(installed[0], name)), name
