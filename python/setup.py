"""Builds the vorlane extension from the engine sources in ../engine and the sweep's step rule
in ../tool (shared with the vorlane command), so that `pip install --no-build-isolation
./python` needs nothing but a C++ compiler and setuptools."""

import glob
import os

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
engine = os.environ.get("VORLANE_ENGINE_DIR", os.path.join(here, "..", "engine"))
engine = os.path.normpath(engine)
if not os.path.isfile(os.path.join(engine, "vorlane.h")):
    raise SystemExit(f"vorlane: no engine sources in {engine} (set VORLANE_ENGINE_DIR)")
tool = os.path.normpath(os.environ.get("VORLANE_TOOL_DIR", os.path.join(engine, "..", "tool")))
if not os.path.isfile(os.path.join(tool, "step.h")):
    raise SystemExit(f"vorlane: no tool/step.h in {tool} (set VORLANE_TOOL_DIR)")

# setuptools takes source paths relative to this directory only.
engine_sources = glob.glob(os.path.join(engine, "core", "*.cpp"))
sources = ["vorlane/_vorlane.cpp"] + sorted(os.path.relpath(s, here) for s in engine_sources)

setup(
    ext_modules=[
        Extension(
            "vorlane._vorlane",
            sources=sources,
            include_dirs=[engine, tool],
            language="c++",
            extra_compile_args=["-std=c++20", "-O2", "-fno-exceptions", "-fno-rtti",
                                "-fvisibility=hidden"],
        )
    ],
    # The engine's sources compile in parallel.
    options={"build_ext": {"parallel": os.cpu_count() or 1}},
)
