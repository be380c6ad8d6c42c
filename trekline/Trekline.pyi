"""Trekline betting strategy engine for the Rotamat host."""
from typing import Any, Literal

Amount = int | float

#: Sender of the session report; None means the environment variable
#: TREKLINE_SENDER_ADDRESS, else "support@trekline.example".
sender_address: str | None

def read_data_from_file(file_path: Any) -> Any:
    """The parsed JSON document of the form file, or None when the file is empty."""

def process_data(data: Any) -> tuple[Any, Any, Any]:
    """(round_length, betting_option, mode) as stored in the form data; None where absent."""

def dozen(result: Any) -> Literal[1, 2, 3] | None:
    """The dozen (1, 2 or 3) of a winning number, or None."""

def bet_on_dozen(casino: Any, table: Any, betting_option: Any) -> Literal[1, 2, 3] | None:
    """The dozen that the betting option follows, read from the table's recent results."""

def Trekline_Strategy(casino: Any, table: Any, currency: Any, base_unit: Amount,
                      initial_balance: Amount, goal: Amount, max_loss: Amount,
                      number: Literal[0] | list[Any], to_addr: Any, version: Any,
                      liveStats: Any) -> None:
    """Play one live Trekline session on the host's table.

    `number` is 0 (the options come from the form file in %APPDATA%) or the
    settings list [round's length, betting option, mode].
    """

def Trekline_Simulator(base_unit: Amount, initial_balance: Amount, goal: Amount,
                       max_loss: Amount) -> Literal["yes", "no"]:
    """Simulate one session on the host's wheel: 'yes' if it reaches the goal, else 'no'."""

def Trekline_Percentage(base_unit: Amount, initial_balance: Amount, goal: Amount,
                        max_loss: Amount, quiet: Any) -> float:
    """Percentage (two decimals) of 10,000 simulated sessions that reach the goal."""

def Trekline_Optimal_Base_Unit(casino: Any, table: Any, currency: Any, initial_balance: Amount,
                               goal: Amount, max_loss: Amount) -> tuple[Any, float]:
    """(base unit, percentage) of the host's candidate with the best estimate."""

def _round2(x: float) -> float:
    """Test hook: round(x, 2) as the engine computes it."""
