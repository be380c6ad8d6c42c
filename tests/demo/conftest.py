import pytest

from demo_child import Demo


@pytest.fixture
def demo(tmp_path):
    """Starts the demo in a child process with these options; it is killed at
    the test's end if it still runs."""
    started = []
    yield lambda *args: started.append(Demo(tmp_path, *args)) or started[-1]
    for d in started:
        d.close()
