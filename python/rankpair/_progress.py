"""progress=True: a progress bar while the engine works."""

from __future__ import annotations

import contextlib
import sys
from typing import Any, Callable, Iterator, Optional


class _Bar:
    """Shows the share of the work done, from 0 to 1, in per cent."""

    def __init__(self, desc: str):
        try:
            from tqdm import tqdm   # text: a notebook without ipywidgets shows it too
        except ImportError:  # a plain line on standard error instead
            tqdm = None
        self._desc = desc
        self._bar = tqdm(total=100, desc=desc, unit="%", leave=False) if tqdm else None
        self._shown = 0

    def __call__(self, done: float) -> None:
        percent = min(100, max(0, int(done * 100)))
        if percent <= self._shown:
            return
        if self._bar is not None:
            self._bar.update(percent - self._shown)
        else:
            print(f"\r{self._desc}: {percent:3d} %", end="", file=sys.stderr, flush=True)
        self._shown = percent

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
        elif self._shown:
            print("\r" + " " * (len(self._desc) + 8) + "\r", end="", file=sys.stderr, flush=True)


@contextlib.contextmanager
def progress_bar(progress: Any, desc: str) -> Iterator[Optional[Callable[[float], None]]]:
    """None for progress=False; a bar for True; a callable as it is."""
    if progress is None or progress is False:
        yield None
    elif progress is True:
        bar = _Bar(desc)
        try:
            yield bar
        finally:
            bar.close()
    elif callable(progress):
        yield progress
    else:
        raise ValueError(f"progress={progress!r}: give True, False or a function of the share done")
