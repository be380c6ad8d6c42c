"""The demo's rooms: demo/demo.py is the entry point that ties them."""
