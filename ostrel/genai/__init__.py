"""Generative back ends: LLM providers, model listing, generation methods."""
