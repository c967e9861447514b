"""Starts the MCP server "Ostrel MCP" over standard input and output:
``python -m ostrel.ostrel_mcp`` (the server itself is ostrel._ostrel_mcp)."""
from ostrel._ostrel_mcp import serve

if __name__ == "__main__":
    serve()
