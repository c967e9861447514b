"""Starts the MCP server "Mirelo MCP" over standard input and output:
``python -m ostrel.mirelo_mcp`` (the server itself is ostrel._mirelo_mcp)."""
from ostrel._mirelo_mcp import serve

if __name__ == "__main__":
    serve()
